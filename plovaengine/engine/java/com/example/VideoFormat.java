package com.example;

/** Size, format and time stamp of one camera frame. */
public class VideoFormat {
    public int iWidth;
    public int iHeight;
    public int iFormat;
    public int iTsMS;
}
