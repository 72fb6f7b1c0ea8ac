package com.pelmora.dog;

public class DSPSearch {
    public int usAngle;
    public int usSpeed;
    public int lLon;
    public int lLat;
}
