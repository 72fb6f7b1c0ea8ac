package com.pelmora.expo;

public class ZEXPOPICDATA {
  public int dwPicLen;
  public byte[] ucDataPics;
  public ZEXPOPICDATA() {}
}
