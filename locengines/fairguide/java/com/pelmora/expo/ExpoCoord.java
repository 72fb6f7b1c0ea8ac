package com.pelmora.expo;

public class ExpoCoord {
  public int lLon;
  public int lLan;
  public ExpoCoord() {}
}
