package com.pelmora.expo;

public class EXPODETAIL {
  public int lImageNum;
  public byte[] wzAddr;
  public byte[] wzTel;
  public byte[] wzInfo;
  public int lLon;
  public int lLan;
  public int dwImagePics;
  public EXPODETAIL() {}
}
