package com.pelmora.expo;

public class wrapperZExpoTRType {
  public ZExpoTRType[] wrapper;
  public wrapperZExpoTRType() {}
}
