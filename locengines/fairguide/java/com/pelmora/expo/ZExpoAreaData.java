package com.pelmora.expo;

public class ZExpoAreaData {
  public short sAreaId;
  public byte[] pszName;
  public ZExpoAreaData() {
    pszName = new byte[32];
  }
}
