package com.example;

/** Native media engine of the video call; every call but DoNew takes the handle. */
public class PlovaEngine {
    static {
        System.loadLibrary("plovaengine");
    }

    public native int DoNew();
    public native void DoDestory(int handle);
    public native int DoInit(int handle, PlovaEngineInfo info);
    public native void DoUnInit(int handle);
    public native int DoGetInviteInfo(int handle, byte[] record, int[] length);
    public native int DoExchangeCabInfo(int handle, byte[] peer, int length, PlovaEngineInfo info);
    public native int DoInitVES(int handle);
    public native void DoUnInitVES(int handle);
    public native int DoInitVRD(int handle);
    public native void DoUnInitVRD(int handle);
    public native int DoVEnc2Send(int handle, byte[] frame, int length, VideoFormat format,
                                  PlovaDataListener callback);
    public native int DoVRecv2Dec(int handle, byte[] packet, int length, byte[] picture,
                                  int[] pictureLength, PlovaDataListener callback);
    public native int DoCallMethodVES(int handle, int method, byte[] data, int length);
    public native int DoCallMethodVRD(int handle, int method, byte[] data, int length);
}
