package com.pelmora.expo;

public class ZExpoBaseHead {
  public short ucClassNum;
  public short ucAreaNum;
  public short ucEntryNum;
  public short ucExitNum;
  public int lPoiCount;
  public int lPosLon;
  public int lPosLan;
  public ExpoCoord[] stCoordEntry;
  public ExpoCoord[] stCoordExit;
  public ZExpoBaseHead() {}
}
