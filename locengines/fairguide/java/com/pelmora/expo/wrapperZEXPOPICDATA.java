package com.pelmora.expo;

public class wrapperZEXPOPICDATA {
  public ZEXPOPICDATA[] wrapper;
  public wrapperZEXPOPICDATA() {}
}
