package com.pelmora.expo;

public class wrapperEXPODETAIL {
  public EXPODETAIL[] wrapper;
  public wrapperEXPODETAIL() {}
}
