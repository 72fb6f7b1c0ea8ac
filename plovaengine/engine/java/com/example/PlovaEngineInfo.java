package com.example;

/** The application's settings; after the capability exchange, the negotiated size. */
public class PlovaEngineInfo {
    public short nWidth;
    public short nHeight;
    public short nInFmt;
    public short nInFPS;
    public short nOutFmt;
    public short nOSType;
    public short nCPUType;
    public short nCPUSpeed;
    public short nNetType;
    public short nNetKbps;
    public short nMTUSize;
    public short nFlag;
}
