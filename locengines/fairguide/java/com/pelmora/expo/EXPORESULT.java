package com.pelmora.expo;

public class EXPORESULT {
  public short cArea;
  public short cClass;
  public short cTelLen;
  public int usAddrLen;
  public int usInfoLen;
  public byte[] wzName;
  public int lHeadOff;
  public int lLon;
  public int lLat;
  public int lMatch;
  public EXPORESULT() {}
}
