package com.pelmora.expo;

public class ZExpoTRType {
  public short sTypeId;
  public byte[] pszName;
  public ZExpoTRType() {
    pszName = new byte[32];
  }
}
