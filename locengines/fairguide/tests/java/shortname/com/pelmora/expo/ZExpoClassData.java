package com.pelmora.expo;

/** An application build whose class names get only three bytes of room. */
public class ZExpoClassData {
  public short sClassId;
  public byte[] pszName;
  public ZExpoClassData() {
    pszName = new byte[3];
  }
}
