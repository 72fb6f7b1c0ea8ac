import com.pelmora.dog.Camwatch;
import com.pelmora.dog.DSPPOI;
import com.pelmora.dog.DSPSearch;
import com.pelmora.dog.MarkSafeData;
import com.pelmora.dog.wrapperDSPPOI;
import com.pelmora.dog.wrapperMarkSafeData;

import java.io.File;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;

/**
 * Drives libcamwatch through its natives the way the navigation application
 * does and checks what Java receives. Arguments: the fixture directory and a
 * scratch directory; "broken" as a third argument runs against an
 * application build whose SafeData lacks a field.
 */
public class CamwatchJavaTest {
    private static int failures = 0;
    private static final Charset GBK = Charset.forName("GBK");

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    private static String text(byte[] b, Charset cs) {
        int n = 0;
        while (n < b.length && b[n] != 0) n++;
        return new String(b, 0, n, cs);
    }

    private static final int NORTH = 90;
    private static final int DRIVE_LON = 80100000;

    public static void main(String[] args) throws Exception {
        String fixtures = args[0];
        String scratch = args[1];
        if (args.length > 2 && args[2].equals("broken")) {
            broken(fixtures);
        } else {
            drive(fixtures, false);
            drive(fixtures, true);
            lifecycle(fixtures);
            points(scratch);
        }
        if (failures > 0) {
            System.out.println(failures + " check(s) FAILED");
            System.exit(1);
        }
        System.out.println("camwatch java test passed");
    }

    /** The north-bound drive across a sheet edge, every fix through JNI. */
    private static void drive(String fixtures, boolean english) {
        Camwatch cw = new Camwatch();
        check(cw.SEK_Initialize(fixtures + "/drive/") == 1, "SEK_Initialize");
        check(cw.SEK_GetEVersion() == 1, "SEK_GetEVersion");
        if (english) check(cw.SEK_SetClientType(130) == 1, "English");
        int[] count = new int[1];
        byte[] text = new byte[200];
        StringBuilder said = new StringBuilder();
        int maxAround = 0;
        for (int i = 0; i <= 110; i++) {
            int lat = 52980000 + 300 * i;
            wrapperMarkSafeData around = new wrapperMarkSafeData();
            Arrays.fill(text, (byte) 0);
            int r = cw.SEK_SearchInDataWithString(DRIVE_LON, lat, (short) NORTH, 50.0, count, 0, text, null, around);
            if (r == 1) said.append(i).append(':').append(text(text, english ? StandardCharsets.US_ASCII : GBK)).append('|');
            check(r == 0 || r == 1, "result " + r);
            if (count[0] > 0) {
                check(around.msd != null && around.msd.length == count[0], "around array of " + count[0] + " at fix " + i);
                maxAround = Math.max(maxAround, count[0]);
                MarkSafeData m = around.msd[0];
                check(m.sd.CamXLon >= DRIVE_LON && m.distance >= 0 && m.distance < 700,
                        "around entry at fix " + i + ": " + m.sd.Kind + " " + m.sd.CamXLon + " " + m.distance);
            } else {
                check(around.msd == null, "no around array when the count is 0 (fix " + i + ")");
            }
            if (i == 45) {
                check(count[0] == 1 && around.msd[0].sd.Kind == 2 && around.msd[0].sd.CamYLat == 52995000
                        && around.msd[0].distance == 166 && around.msd[0].sd.Angle == 0,
                        "around list at fix 45");
            }
            if (i == 65) {
                // Listed in two sheets: one alert, but the around list shows both copies.
                check(count[0] == 2 && around.msd[0].sd.Kind == 1 && around.msd[0].sd.Speed == 40
                        && around.msd[1].sd.CamYLat == around.msd[0].sd.CamYLat,
                        "restriction camera in the around list at fix 65: " + count[0]);
            }
        }
        String want = english
                ? "45:[n2]in 166 meter illegal camera is located[n0]|"
                  + "65:[n2]in 166 meter restriction camera is located,40 kilometer per hour[n0]|"
                  + "66:speeding,|"
                  + "88:[n2]in 181 meter lane camera is located[n0]|"
                : "45:[n2]前方166米有违章摄像头[n0]|"
                  + "65:[n2]前方166米有限速摄像头限速40公里[n0]|"
                  + "66:您已超速|"
                  + "88:[n2]前方181米有专用道摄像头[n0]|";
        check(said.toString().equals(want), "texts heard on the drive: " + said);
        check(maxAround >= 1, "around list seen");
        check(cw.SEK_Final() == 0, "SEK_Final");
    }

    private static void lifecycle(String fixtures) {
        Camwatch cw = new Camwatch();
        int[] count = new int[1];
        byte[] text = new byte[200];
        wrapperMarkSafeData around = new wrapperMarkSafeData();
        check(cw.SEK_SearchInDataWithString(81000000, 53450000, (short) 0, 0.0, count, 0, text, null, around) == 0,
                "search before start");
        check(cw.SEK_Initialize(fixtures + "/no_such_dir/") == 0, "start without a file");
        check(cw.SEK_GetEVersion() == 0, "no version without a file");
        check(cw.SEK_Initialize(fixtures + "/drive/") == 1, "second start replaces the first");
        // A text array shorter than 200 bytes: the VM's bounds exception.
        boolean threw = false;
        try {
            cw.SEK_SearchInDataWithString(81080000 - 1800, 53450000, (short) 0, 0.0, count, 0, new byte[10], null, around);
        } catch (ArrayIndexOutOfBoundsException e) {
            threw = true;
        }
        check(threw, "short text array throws");
        threw = false;
        try {
            cw.SEK_SearchInDataWithString(81080000 - 1700, 53450000, (short) 0, 0.0, null, 0, text, null, around);
        } catch (NullPointerException e) {
            threw = true;
        }
        check(threw, "null count array throws");
        check(cw.SEK_Final() == 0, "SEK_Final");
        count[0] = 99;
        check(cw.SEK_SearchInDataWithString(81080000 - 1500, 53450000, (short) 0, 0.0, count, 0, text, null, around) == 0
                && count[0] == 0, "search after final finds nothing");
    }

    private static DSPPOI poi(int lon, int lat, int type, int speed, String name) {
        DSPPOI p = new DSPPOI();
        p.stPH.lLon = lon;
        p.stPH.lLat = lat;
        p.stPH.usType = type;
        p.stPH.usSpeed = speed;
        p.stPH.ucLength = 7;
        byte[] n = name.getBytes(GBK);
        System.arraycopy(n, 0, p.szName, 0, n.length);
        p.szDateTime = "2026-12-21 18:00:00 long date text".getBytes(StandardCharsets.US_ASCII);
        return p;
    }

    private static void points(String scratch) throws Exception {
        File dir = new File(scratch);
        dir.mkdirs();
        new File(dir, "dspoi.pat").delete();
        Camwatch cw = new Camwatch();
        wrapperDSPPOI out = new wrapperDSPPOI();
        check(cw.DSP_GetData(out, 0) == 0 && out.wrapperdp == null, "GetData before init");
        check(cw.DSP_Init(dir.getPath()) == 1, "DSP_Init");
        check(cw.DSP_GetData(out, 0) == 1 && out.wrapperdp != null && out.wrapperdp.length == 0, "empty store");
        check(cw.DSP_StorePOI(poi(69999999, 40000000, 1, 0, "x"), 0) == 0, "outside the range");
        check(cw.DSP_StorePOI(poi(100000000, 40000000, 1, 0, "路口"), 0) == 1, "store camera point");
        check(cw.DSP_StorePOI(poi(100000000, 40010000, 3, 80, "limit"), 1) == 1, "store limit point and write");
        check(cw.DSP_GetData(out, 0) == 1 && out.wrapperdp.length == 2, "two points");
        DSPPOI first = out.wrapperdp[0];
        check(first.stPH.lLat == 40010000 && first.stPH.usType == 3 && first.stPH.usSpeed == 80
                && first.stPH.ucLength == 7, "newest first, fields back");
        check(text(out.wrapperdp[1].szName, GBK).equals("路口"), "name bytes back");
        check(text(first.szDateTime, StandardCharsets.US_ASCII).equals("2026-12-21 18:00:00 long"), "date cut at 24");

        DSPSearch s = new DSPSearch();
        s.usAngle = NORTH;
        s.usSpeed = 50;
        s.lLon = 100000000;
        s.lLat = 40000000 - 1349;  // 150 m south of the camera point
        byte[] text = new byte[300];
        Arrays.fill(text, (byte) 'u');
        check(cw.DSP_GetSoundPOI(s, null, text) == 1, "camera point announced");
        check(text(text, GBK).equals("[n2]前方大约150米有摄象头[n0]"), "point text: " + text(text, GBK));
        check(text[256] == 'u', "at most 256 bytes copied");
        byte[] untouched = new byte[200];
        Arrays.fill(untouched, (byte) 'u');
        check(cw.DSP_GetSoundPOI(s, null, untouched) == -1 && untouched[0] == 'u', "announced once");
        check(cw.DSP_SetLangType(130) == 1 && cw.DSP_SetLangType(7) == 0, "language setter");

        check(cw.DSP_DeletePOI(poi(100000000, 40000000, 0, 0, ""), 0) == 1, "delete");
        check(cw.DSP_WriteAllData() == 1, "write");
        check(cw.DSP_Release() == 1, "release");
        check(cw.DSP_Init(dir.getPath() + "/") == 1, "init again");
        check(cw.DSP_GetData(out, 1) == 1 && out.wrapperdp.length == 1
                && text(out.wrapperdp[0].szName, GBK).equals("limit"), "file round trip");

        boolean threw = false;
        try {
            cw.DSP_StorePOI(null, 0);
        } catch (NullPointerException e) {
            threw = true;
        }
        check(threw, "null point throws");
        DSPPOI headless = new DSPPOI();
        headless.stPH = null;
        threw = false;
        try {
            cw.DSP_StorePOI(headless, 0);
        } catch (NullPointerException e) {
            threw = true;
        }
        check(threw, "point without head throws");
        check(cw.DSP_Release() == 1, "release");
        check(Files.size(new File(dir, "dspoi.pat").toPath()) == 4 + 140, "file size");
    }

    /** SafeData without CamYLat: the lookup fails, the exception stays pending, nothing is written. */
    private static void broken(String fixtures) {
        Camwatch cw = new Camwatch();
        check(cw.SEK_Initialize(fixtures + "/drive/") == 1, "SEK_Initialize");
        int[] count = new int[1];
        byte[] text = new byte[200];
        wrapperMarkSafeData around = new wrapperMarkSafeData();
        boolean threw = false;
        int lat = 52995000 - 1500;
        try {
            cw.SEK_SearchInDataWithString(DRIVE_LON, lat, (short) NORTH, 0.0, count, 0, text, null, around);
        } catch (NoSuchFieldError e) {
            threw = e.getMessage() != null && e.getMessage().contains("CamYLat");
        }
        check(threw, "missing field reported as NoSuchFieldError");
        check(count[0] == 0 && around.msd == null, "nothing written, nothing half-built");
        cw.SEK_Final();
    }
}
