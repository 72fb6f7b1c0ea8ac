package com.Yarro.video.controller;

/** The picture size handed to NativeFramekit.DecoderInit. */
public class VideoParams {
    public int width;
    public int height;

    public VideoParams(int width, int height) {
        this.width = width;
        this.height = height;
    }
}
