package com.pelmora.expo;

public class ZEXPOTRSEARCH {
  public short cType;
  public ZEXPOTRSEARCH() {}
}
