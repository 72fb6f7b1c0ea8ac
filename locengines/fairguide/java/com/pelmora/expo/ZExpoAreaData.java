package com.pelmora.expo;

public class ZExpoAreaData {
  /** Room the constructor gives the name; below 0 leaves it null. */
  public static int nameRoom = 32;
  public short sAreaId;
  public byte[] pszName;
  public ZExpoAreaData() {
    pszName = nameRoom < 0 ? null : new byte[nameRoom];
  }
}
