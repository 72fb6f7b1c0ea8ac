package com.pelmora.expo;

public class wrapperZExpoTxtData {
  public ZExpoTxtData[] wrapper;
  public wrapperZExpoTxtData() {}
}
