package com.pelmora.expo;

public class ZExpoTRType {
  /** Room the constructor gives the name; below 0 leaves it null. */
  public static int nameRoom = 32;
  public short sTypeId;
  public byte[] pszName;
  public ZExpoTRType() {
    pszName = nameRoom < 0 ? null : new byte[nameRoom];
  }
}
