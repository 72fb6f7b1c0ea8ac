package com.pelmora.expo;

public class wrapperZExpoBaseHead {
  public ZExpoBaseHead[] wrapper;
  public wrapperZExpoBaseHead() {}
}
