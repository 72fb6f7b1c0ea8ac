package com.pelmora.expo;

public class wrapperZExpoAreaData {
  public ZExpoAreaData[] wrapper;
  public wrapperZExpoAreaData() {}
}
