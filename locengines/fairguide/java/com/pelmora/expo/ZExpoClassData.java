package com.pelmora.expo;

public class ZExpoClassData {
  /** Room the constructor gives the name; below 0 leaves it null. */
  public static int nameRoom = 32;
  public short sClassId;
  public byte[] pszName;
  public ZExpoClassData() {
    pszName = nameRoom < 0 ? null : new byte[nameRoom];
  }
}
