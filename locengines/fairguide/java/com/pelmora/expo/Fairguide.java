package com.pelmora.expo;

/** Exhibition-guide search engine; the application loads libfairguide itself. */
public class Fairguide {
  public native int EXPO_ZInitialize(String dir);
  public native int EXPO_ZChanageLan(int language);
  public native int EXPO_ZFinalRelease();
  public native int EXPO_ZGetExpoBase(wrapperZExpoBaseHead out);
  public native int EXPO_ZGetExpoIntro(wrapperZExpoTxtData out);
  public native int EXPO_ZGetClassName(wrapperZExpoClassData out);
  public native int EXPO_ZGetAreaName(wrapperZExpoAreaData out);
  public native int EXPO_ZSearchExpoPOI(ZEXPOSEARCHINFO request, wrapperEXPORESULT out);
  public native int EXPO_ZGetPOIDetail(EXPORESULT poi, wrapperEXPODETAIL out);
  public native int EXPO_ZGetPOIPicData(EXPORESULT poi, wrapperZEXPOPICDATA out);
  public native int EXPO_ZGetExpoInfoPicData(ZExpoTxtData intro, wrapperZEXPOPICDATA out);
  public native int EXPO_ZFreePicData();
  public native int EXPO_ZGetTRtype(wrapperZExpoTRType out);
  public native int EXPO_ZSearchTR(ZEXPOTRSEARCH request, wrapperZEXPOTRRESULT out);
  public native int EXPO_ZSearchTRDetail(ZEXPOTRRESULT route, wrapperZEXPOTRDETAIL out);
  public native int EXPO_ZGetTRPicData(ZEXPOTRRESULT route, wrapperZEXPOPICDATA out);
}
