package com.pelmora.dog;

public class wrapperMarkSafeData {
    public MarkSafeData[] msd;
}
