package com.pelmora.expo;

public class ZExpoClassData {
  public short sClassId;
  public byte[] pszName;
  public ZExpoClassData() {
    pszName = new byte[32];
  }
}
