package com.pelmora.dog;

public class wrapperDSPPOI {
    public DSPPOI[] wrapperdp;
}
