package com.pelmora.dog;

public class DSPoiHead {
    public short ucLength;
    public short ucFlag;
    public int usType;
    public int usAngle;
    public int usSpeed;
    public int lLon;
    public int lLat;
}
