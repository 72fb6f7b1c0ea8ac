package com.example;

/** The capability record as a Java object. */
public class PlovaCapability {
    public int nVersion;
    public short nVCodec;
    public short nSizeFormat;
    public int nVFlags;
    public short nACodec;
    public short nAudioFormat;
    public int nAFlags;
    public short nNetLevel;
    public short nCPULevel;
}
