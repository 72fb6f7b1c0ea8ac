package com.pelmora.expo;

/** An application build whose constructor leaves the name array out. */
public class ZExpoClassData {
  public short sClassId;
  public byte[] pszName;
  public ZExpoClassData() {}
}
