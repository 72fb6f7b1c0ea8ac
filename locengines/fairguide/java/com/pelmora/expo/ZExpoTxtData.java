package com.pelmora.expo;

public class ZExpoTxtData {
  public int usImageNum;
  public byte[] wzName;
  public byte[] wzAreaInfo;
  public byte[] wzConsInfo;
  public byte[] wzHisInfo;
  public byte[] wzSquareInfo;
  public int dwImagePics;
  public ZExpoTxtData() {}
}
