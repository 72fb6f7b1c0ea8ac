package com.pelmora.expo;

public class ZEXPOTRRESULT {
  public byte[] usTRName;
  public EXPORESULT[] stExpo = new EXPORESULT[0];
  public short cPOINum = -1;
  public int lDetailOff;
  public ZEXPOTRRESULT() {}
}
