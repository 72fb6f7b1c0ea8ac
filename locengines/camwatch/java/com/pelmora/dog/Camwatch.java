package com.pelmora.dog;

/** Speed-camera warnings and the user point store, one engine per process. */
public class Camwatch {
    static {
        System.loadLibrary("camwatch");
    }

    public native int SEK_Initialize(String dir);
    public native int SEK_Final();
    public native int SEK_SetClientType(int value);
    public native int SEK_GetEVersion();
    public native int SEK_SearchInDataWithString(int lon, int lat, short heading, double speed, int[] count,
            int mode, byte[] text, wrapperMarkSafeData alerts, wrapperMarkSafeData around);

    public native int DSP_Init(String dir);
    public native int DSP_Release();
    public native int DSP_WriteAllData();
    public native int DSP_SetLangType(int value);
    public native int DSP_StorePOI(DSPPOI poi, int writeNow);
    public native int DSP_DeletePOI(DSPPOI poi, int writeNow);
    public native int DSP_GetData(wrapperDSPPOI out, int reload);
    public native int DSP_GetSoundPOI(DSPSearch search, wrapperDSPPOI points, byte[] text);
}
