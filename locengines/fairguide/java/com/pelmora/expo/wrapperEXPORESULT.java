package com.pelmora.expo;

public class wrapperEXPORESULT {
  public EXPORESULT[] wrapper;
  public wrapperEXPORESULT() {}
}
