package com.pelmora.expo;

public class wrapperZExpoClassData {
  public ZExpoClassData[] wrapper;
  public wrapperZExpoClassData() {}
}
