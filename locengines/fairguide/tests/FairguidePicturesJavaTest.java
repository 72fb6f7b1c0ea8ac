// Which picture list the natives hold, seen from the process's address
// space: a picture call that fails leaves the list held before it, and
// opening a guide lets go of the pictures of the one before.
// Usage: FairguidePicturesJavaTest <path of libfairguide.so> <guide directory> <scratch directory>
// Run with a heap small enough that a second 40 MB picture does not fit.
import com.pelmora.expo.*;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;

public class FairguidePicturesJavaTest {
  static int failures = 0;

  static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAILED: " + what);
    }
  }

  static final int MB = 1 << 20;
  static final int BIG = 40 * MB;
  static final int SMALL = 1024;

  static long addressSpace() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmSize:")) return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
    }
    throw new IOException("no VmSize");
  }

  // A 40 MB picture, a 1 KB one, and a one-entry table for each; returns
  // the offsets of the two tables.
  static int[] writePictures(Path dir) throws IOException {
    ByteBuffer b = ByteBuffer.allocate(BIG + SMALL + 16).order(ByteOrder.LITTLE_ENDIAN);
    b.position(BIG + SMALL);
    b.putInt(0).putInt(BIG);
    b.putInt(BIG).putInt(SMALL);
    Files.write(dir.resolve("expopic.pdt"), b.array());
    return new int[] {BIG + SMALL, BIG + SMALL + 8};
  }

  static int pictures(Fairguide fg, int table, wrapperZEXPOPICDATA out) {
    ZExpoTxtData intro = new ZExpoTxtData();
    intro.usImageNum = 1;
    intro.dwImagePics = table;
    return fg.EXPO_ZGetExpoInfoPicData(intro, out);
  }

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    Path dir = Paths.get(args[2]);
    Files.createDirectories(dir);
    Files.copy(Paths.get(args[1]).resolve("expopoi.pdt"), dir.resolve("expopoi.pdt"), StandardCopyOption.REPLACE_EXISTING);
    final int[] tables = writePictures(dir);
    final int bigTable = tables[0], smallTable = tables[1];

    Fairguide fg = new Fairguide();
    check(fg.EXPO_ZInitialize(dir.toString()) == 1, "init");
    wrapperZEXPOPICDATA small = new wrapperZEXPOPICDATA();
    check(pictures(fg, smallTable, small) == 1 && small.wrapper.length == 1, "small picture");
    final long start = addressSpace();

    // The Java heap is kept too full for the big picture: the call fails.
    byte[][] filler = new byte[2][];
    filler[0] = new byte[BIG];
    filler[1] = new byte[BIG];
    wrapperZEXPOPICDATA big = new wrapperZEXPOPICDATA();
    boolean outOfMemory = false;
    try {
      pictures(fg, bigTable, big);
    } catch (OutOfMemoryError e) {
      outOfMemory = true;
    }
    check(outOfMemory, "the big picture does not fit the Java heap");
    check(big.wrapper == null, "holder untouched");
    final long afterFailure = addressSpace();
    check(afterFailure - start < BIG / 2,
        "a failed picture call holds nothing new: " + (afterFailure - start) / MB + " MB more");

    // With room again it succeeds and the list is held until the next guide.
    filler = null;
    System.gc();
    check(pictures(fg, bigTable, big) == 1 && big.wrapper[0].dwPicLen == BIG, "big picture");
    big.wrapper = null;
    System.gc();
    final long held = addressSpace();
    check(held - afterFailure > BIG * 3 / 4, "the big picture list is held: " + (held - afterFailure) / MB + " MB");
    check(fg.EXPO_ZInitialize(dir.toString()) == 1, "init again");
    final long reopened = addressSpace();
    check(held - reopened > BIG * 3 / 4, "a new guide drops the pictures: " + (held - reopened) / MB + " MB freed");
    check(fg.EXPO_ZFinalRelease() == 1, "release");

    if (failures > 0) {
      System.out.println(failures + " check(s) FAILED");
      System.exit(1);
    }
    System.out.println("fairguide pictures passed");
  }
}
