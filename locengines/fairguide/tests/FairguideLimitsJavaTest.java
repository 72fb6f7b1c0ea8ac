// Damaged guides against the natives in a JVM whose address space is
// limited the way a phone's is: a guide that names more memory than its
// files hold must come back as a failure value, never take the process down.
// Usage: FairguideLimitsJavaTest <path of libfairguide.so> <guide directory> <scratch directory>
import com.pelmora.expo.*;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;

public class FairguideLimitsJavaTest {
  static int failures = 0;

  static void eq(long got, long want, String what) {
    if (got != want) {
      failures++;
      System.out.println("FAILED: " + what + ": got " + got + ", want " + want);
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAILED: " + what);
    }
  }

  static final int MB = 1 << 20;

  // One picture of 1 MB and a table naming it 3000 times: 3 GB asked of a
  // 1 MB file.
  static int writeRepeatedPicture(Path dir) throws IOException {
    ByteBuffer b = ByteBuffer.allocate(MB + 3000 * 8).order(ByteOrder.LITTLE_ENDIAN);
    b.position(MB);
    for (int i = 0; i < 3000; i++) {
      b.putInt(0);
      b.putInt(MB);
    }
    Files.write(dir.resolve("expopic.pdt"), b.array());
    return MB;
  }

  // 255 classes by 255 areas whose cells all name the same 20 POI records.
  static void writeSharedCells(Path dir) throws IOException {
    final int classes = 255, areas = 255, records = 20;
    final int cellsAt = 332 + 68 * (classes + areas);
    final int recordsAt = cellsAt + 12 * classes * areas;
    ByteBuffer b = ByteBuffer.allocate(recordsAt + 148 * records).order(ByteOrder.LITTLE_ENDIAN);
    b.putInt(108, recordsAt);  // no route section to speak of
    b.put(112, (byte) classes);
    b.put(113, (byte) areas);
    b.putInt(112 + 8, records);
    for (int c = 0; c < classes * areas; c++) {
      b.putInt(cellsAt + 12 * c, records);
      b.putInt(cellsAt + 12 * c + 4, recordsAt);
      b.putInt(cellsAt + 12 * c + 8, recordsAt);
    }
    for (int r = 0; r < records; r++) {
      int at = recordsAt + 148 * r;
      b.putShort(at + 2, (short) 8);  // an 8-byte name
      for (int k = 0; k < 8; k++) b.put(at + 20 + k, (byte) ('a' + r));
    }
    Files.write(dir.resolve("expopoi.pdt"), b.array());
    Files.write(dir.resolve("expopic.pdt"), new byte[16]);
  }

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    Path fixture = Paths.get(args[1]);
    Path scratch = Paths.get(args[2]);
    Path pictures = scratch.resolve("pictures");
    Path cells = scratch.resolve("cells");
    Files.createDirectories(pictures);
    Files.createDirectories(cells);
    Files.copy(fixture.resolve("expopoi.pdt"), pictures.resolve("expopoi.pdt"), StandardCopyOption.REPLACE_EXISTING);
    final int table = writeRepeatedPicture(pictures);
    writeSharedCells(cells);

    Fairguide fg = new Fairguide();
    eq(fg.EXPO_ZInitialize(pictures.toString()), 1, "init on the guide with the repeated picture");
    eq(fg.EXPO_ZChanageLan(0), 1, "Chinese");
    ZExpoTxtData intro = new ZExpoTxtData();
    intro.usImageNum = 3000;
    intro.dwImagePics = table;
    wrapperZEXPOPICDATA held = new wrapperZEXPOPICDATA();
    eq(fg.EXPO_ZGetExpoInfoPicData(intro, held), 0, "3000 copies of one picture are refused");
    check(held.wrapper == null, "holder untouched");
    intro.usImageNum = 1;
    eq(fg.EXPO_ZGetExpoInfoPicData(intro, held), 1, "the picture once is fine");
    check(held.wrapper != null && held.wrapper.length == 1 && held.wrapper[0].dwPicLen == MB, "one picture of 1 MB");
    ZEXPOPICDATA[] before = held.wrapper;
    intro.usImageNum = 3000;
    eq(fg.EXPO_ZGetExpoInfoPicData(intro, held), 0, "refused again");
    check(held.wrapper == before, "holder keeps the earlier pictures");
    eq(fg.EXPO_ZFreePicData(), 0, "free");

    eq(fg.EXPO_ZInitialize(cells.toString()), 1, "init on the guide with shared cells");
    wrapperEXPORESULT found = new wrapperEXPORESULT();
    eq(fg.EXPO_ZSearchExpoPOI(new ZEXPOSEARCHINFO(), found), 0, "cells sharing one run of records are refused");
    check(found.wrapper == null, "holder untouched");
    ZEXPOSEARCHINFO one = new ZEXPOSEARCHINFO();
    one.cClass = 1;
    one.cArea = 1;
    eq(fg.EXPO_ZSearchExpoPOI(one, found), 1, "one cell alone is sound");
    check(found.wrapper != null && found.wrapper.length == 20, "its 20 POIs");
    eq(fg.EXPO_ZFinalRelease(), 1, "release");

    if (failures > 0) {
      System.out.println(failures + " check(s) FAILED");
      System.exit(1);
    }
    System.out.println("fairguide limits passed");
  }
}
