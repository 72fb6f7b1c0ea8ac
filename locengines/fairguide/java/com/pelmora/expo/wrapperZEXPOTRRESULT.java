package com.pelmora.expo;

public class wrapperZEXPOTRRESULT {
  public ZEXPOTRRESULT[] wrapper;
  public wrapperZEXPOTRRESULT() {}
}
