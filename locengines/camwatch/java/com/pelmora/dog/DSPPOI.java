package com.pelmora.dog;

public class DSPPOI {
    public DSPoiHead stPH = new DSPoiHead();
    public byte[] szName = new byte[50];
    public byte[] szAreaName = new byte[50];
    public byte[] szDateTime = new byte[24];

    public DSPPOI() {
    }
}
