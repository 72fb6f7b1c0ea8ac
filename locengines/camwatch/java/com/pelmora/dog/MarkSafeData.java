package com.pelmora.dog;

public class MarkSafeData {
    public SafeData sd = new SafeData();
    public int distance;

    public MarkSafeData() {
    }
}
