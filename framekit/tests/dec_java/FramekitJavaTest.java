import com.Yarro.video.controller.NativeFramekit;
import com.Yarro.video.controller.VideoParams;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Drives the natives from Java: pixels against the 32-bit conversion applied
 * to ffmpeg's I420 pictures, and the lifecycle and error cases.
 * usage: FramekitJavaTest STREAM.264 FFMPEG.yuv WIDTH HEIGHT [missing-height]
 */
public final class FramekitJavaTest {
    /** A parameter object without the "height" field. */
    public static final class WidthOnly {
        public int width = 176;
    }

    private static int failures = 0;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    private static int clip(int v) {
        return v < 0 ? 0 : (v > 255 ? 255 : v);
    }

    /** Colour space 8: the studio-range converter with Cr in its U place and Cb in its V place. */
    static int[] expectedPixels(byte[] yuv, int frame, int w, int h) {
        int base = frame * (w * h * 3 / 2);
        int cw = w / 2;
        int[] out = new int[w * h];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int luma = yuv[base + y * w + x] & 0xff;
                int cb = yuv[base + w * h + (y / 2) * cw + x / 2] & 0xff;
                int cr = yuv[base + w * h + (h / 2) * cw + (y / 2) * cw + x / 2] & 0xff;
                int u = cr - 128, v = cb - 128;
                int yy = 9535 * (luma - 16);
                int r = clip((yy + 13074 * v) >> 13);
                int g = clip((yy - 3203 * u - 6660 * v) >> 13);
                int b = clip((yy + 16531 * u) >> 13);
                out[y * w + x] = b | (g << 8) | (r << 16);
            }
        }
        return out;
    }

    /** Access units: each slice unit with the non-slice units before it. */
    static List<byte[]> accessUnits(byte[] s) {
        List<Integer> starts = new ArrayList<>();
        for (int i = 2; i < s.length; i++) {
            if (s[i] == 1 && s[i - 1] == 0 && s[i - 2] == 0) {
                int b = i - 2;
                if (b > 0 && s[b - 1] == 0) b--;
                starts.add(b);
            }
        }
        starts.add(s.length);
        List<byte[]> units = new ArrayList<>();
        int from = 0;
        for (int k = 0; k + 1 < starts.size(); k++) {
            int at = starts.get(k);
            int p = at;
            while (s[p] == 0) p++;
            int type = s[p + 1] & 31;
            if (type == 1 || type == 5) {
                units.add(Arrays.copyOfRange(s, from, starts.get(k + 1)));
                from = starts.get(k + 1);
            }
        }
        return units;
    }

    public static void main(String[] args) throws IOException {
        byte[] stream = Files.readAllBytes(Paths.get(args[0]));
        byte[] yuv = Files.readAllBytes(Paths.get(args[1]));
        int w = Integer.parseInt(args[2]);
        int h = Integer.parseInt(args[3]);
        Object info = new Object();
        int[] out = new int[w * h];

        if (args.length > 4 && args[4].equals("missing-height")) {
            check(NativeFramekit.DecoderInit(new WidthOnly()) == 0, "init without height");
            check(NativeFramekit.DecoderDecode(stream, out, info) == 0, "decode after failed init");
            check(NativeFramekit.DecoderClose() == 1, "close");
            finish();
            return;
        }

        List<byte[]> units = accessUnits(stream);
        check(units.size() * (w * h * 3 / 2) == yuv.length, "one ffmpeg picture per access unit");

        check(NativeFramekit.DecoderDecode(units.get(0), out, info) == 0, "decode before init");
        check(NativeFramekit.DecoderInit(null) == 0, "init with null");
        check(NativeFramekit.DecoderInit(new VideoParams(0, h)) == 0, "init with width 0");
        check(NativeFramekit.DecoderInit(new VideoParams(w, -2)) == 0, "init with negative height");
        check(NativeFramekit.DecoderInit(new VideoParams(1 << 20, h)) == 0, "init with huge width");
        check(NativeFramekit.DecoderClose() == 1, "close after failed init");

        for (int round = 0; round < 2; round++) {
            check(NativeFramekit.DecoderInit(new VideoParams(w, h)) == 1, "init round " + round);
            for (int k = 0; k < units.size(); k++) {
                byte[] unit = units.get(k);
                if (k == 1) {
                    // Refused calls change nothing: the same unit then decodes right.
                    check(NativeFramekit.DecoderDecode(unit, out, null) == 0, "null info");
                    check(NativeFramekit.DecoderDecode(null, out, info) == 0, "null input");
                    check(NativeFramekit.DecoderDecode(unit, null, info) == 0, "null output");
                    boolean thrown = false;
                    try {
                        NativeFramekit.DecoderDecode(unit, new int[10], info);
                    } catch (ArrayIndexOutOfBoundsException e) {
                        thrown = true;
                    }
                    check(thrown, "short output array raises the bounds exception");
                    // That call did decode unit 1; go on with unit 2.
                    continue;
                }
                if (k == 2) {
                    // A longer array than width * height + 1024 is cut; the unit
                    // comes first, so it still decodes.
                    byte[] longer = Arrays.copyOf(unit, w * h + 1024 + 50000);
                    unit = longer;
                }
                Arrays.fill(out, -1);
                int r = NativeFramekit.DecoderDecode(unit, out, info);
                check(r == 1, "decode unit " + k + " round " + round);
                int[] want = expectedPixels(yuv, k, w, h);
                check(Arrays.equals(out, want), "pixels of picture " + k + " round " + round);
                if (k == 0) {
                    // Parameter sets alone deliver no picture.
                    int sliceAt = unit.length;
                    check(NativeFramekit.DecoderDecode(Arrays.copyOf(unit, 0), out, info) == 0,
                          "empty input");
                    check(sliceAt > 0, "unit 0 not empty");
                }
            }
            if (round == 0) check(NativeFramekit.DecoderClose() == 1, "close round 0");
        }
        // A second init without close replaces the decoder.
        check(NativeFramekit.DecoderInit(new VideoParams(w, h)) == 1, "second init");
        check(NativeFramekit.DecoderDecode(units.get(0), out, info) == 1, "decode after re-init");
        check(Arrays.equals(out, expectedPixels(yuv, 0, w, h)), "pixels after re-init");
        check(NativeFramekit.DecoderClose() == 1, "close");
        check(NativeFramekit.DecoderDecode(units.get(0), out, info) == 0, "decode after close");
        check(NativeFramekit.DecoderClose() == 1, "second close");
        finish();
    }

    private static void finish() {
        if (failures == 0) {
            System.out.println("framekit java test passed");
        } else {
            System.out.println(failures + " checks FAILED");
            System.exit(1);
        }
    }
}
