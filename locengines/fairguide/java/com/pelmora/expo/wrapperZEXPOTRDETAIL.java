package com.pelmora.expo;

public class wrapperZEXPOTRDETAIL {
  public ZEXPOTRDETAIL[] wrapper;
  public wrapperZEXPOTRDETAIL() {}
}
