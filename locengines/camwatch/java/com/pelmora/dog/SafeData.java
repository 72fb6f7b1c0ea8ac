package com.pelmora.dog;

public class SafeData {
    public byte Kind;
    public byte Speed;
    public short Angle;
    public int CamXLon;
    public int CamYLat;
}
