package com.example;

/** Receives every packet the engine wants sent to the peer. */
public interface PlovaDataListener {
    void DataNotify(byte[] data, int length);
}
