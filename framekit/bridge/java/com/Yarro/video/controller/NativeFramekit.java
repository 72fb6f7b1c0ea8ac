package com.Yarro.video.controller;

/** The application's entry into libframekit: one H.264 decoder per process. */
public final class NativeFramekit {
    static {
        System.loadLibrary("framekit");
    }

    private NativeFramekit() {}

    /** params has int fields "width" and "height"; 1 on success, 0 on failure. */
    public static native int DecoderInit(Object params);

    /** One access unit in, width x height 32-bit pixels out; 1 when a picture was delivered. */
    public static native int DecoderDecode(byte[] in, int[] out, Object info);

    /** Always 1. */
    public static native int DecoderClose();
}
