package com.pelmora.expo;

public class ZEXPOTRDETAIL {
  public byte[] usEntryExit;
  public byte[] usInfo;
  public byte[] usTime;
  public byte[] usEatery;
  public byte[] usPOI;
  public byte[] usParty;
  public int usImageNum;
  public int dwImagePics;
  public ZEXPOTRDETAIL() {}
}
