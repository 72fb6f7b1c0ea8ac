package com.pelmora.dog;

/** An application build whose SafeData lacks a field the natives need. */
public class SafeData {
    public byte Kind;
    public byte Speed;
    public short Angle;
    public int CamXLon;
}
