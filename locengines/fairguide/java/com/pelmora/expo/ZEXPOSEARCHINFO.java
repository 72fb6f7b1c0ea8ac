package com.pelmora.expo;

public class ZEXPOSEARCHINFO {
  public short cArea;
  public short cClass;
  public byte[] wzKeyWord;
  public int lAround;
  public int lLon;
  public int lLat;
  public ZEXPOSEARCHINFO() {}
}
