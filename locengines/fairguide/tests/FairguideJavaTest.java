// Drives every native of com.pelmora.expo.Fairguide over the test guide.
// Usage: FairguideJavaTest <path of libfairguide.so> <guide directory> [shortname|noname]
// The last argument runs the class-name checks against an application build
// whose ZExpoClassData gives its name three bytes, or no array at all.
import com.pelmora.expo.*;
import java.nio.charset.Charset;
import java.util.Arrays;

public class FairguideJavaTest {
  static final Charset GBK = Charset.forName("GBK");
  static int failures = 0;

  static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAILED: " + what);
    }
  }

  static void eq(long got, long want, String what) {
    check(got == want, what + ": got " + got + ", want " + want);
  }

  static void bytesEq(byte[] got, byte[] want, String what) {
    check(Arrays.equals(got, want), what + ": got " + (got == null ? "null" : new String(got, GBK)));
  }

  static byte[] gbk(String s) { return s.getBytes(GBK); }

  public static void main(String[] args) {
    System.load(args[0]);
    String dir = args[1];
    Fairguide fg = new Fairguide();
    if (args.length > 2) {
      variant(fg, dir, args[2]);
      finish();
      return;
    }

    // Nothing open yet.
    eq(fg.EXPO_ZGetExpoBase(new wrapperZExpoBaseHead()), -1, "base before init");
    eq(fg.EXPO_ZInitialize(dir + "/missing"), -1, "init on a missing guide");
    eq(fg.EXPO_ZInitialize(dir), 1, "init");
    eq(fg.EXPO_ZChanageLan(0), 1, "Chinese");

    wrapperZExpoBaseHead base = new wrapperZExpoBaseHead();
    eq(fg.EXPO_ZGetExpoBase(base), 1, "base");
    ZExpoBaseHead b = base.wrapper[0];
    eq(base.wrapper.length, 1, "one base head");
    eq(b.ucClassNum, 3, "classes");
    eq(b.ucAreaNum, 2, "areas");
    eq(b.lPoiCount, 8, "POI count");
    eq(b.lPosLon, 116397000, "base lon");
    eq(b.stCoordEntry.length, 2, "entrances");
    eq(b.stCoordEntry[1].lLan, 39911000, "entrance lat");
    eq(b.stCoordExit.length, 1, "exits");

    wrapperZExpoTxtData intro = new wrapperZExpoTxtData();
    eq(fg.EXPO_ZGetExpoIntro(intro), 1, "intro");
    ZExpoTxtData t = intro.wrapper[0];
    bytesEq(t.wzName, gbk("博览会"), "intro name");
    bytesEq(t.wzHisInfo, gbk("历史悠久的盛会"), "intro history");
    check(t.wzSquareInfo == null, "absent square text stays as constructed");
    eq(t.usImageNum, 3, "intro pictures");

    wrapperZExpoClassData classes = new wrapperZExpoClassData();
    eq(fg.EXPO_ZGetClassName(classes), 1, "classes");
    eq(classes.wrapper.length, 3, "three classes");
    eq(classes.wrapper[2].sClassId, 13, "class id");
    bytesEq(Arrays.copyOf(classes.wrapper[0].pszName, 4), gbk("展馆"), "class name");
    eq(classes.wrapper[0].pszName[4], 0, "rest of the name array untouched");

    wrapperZExpoAreaData areas = new wrapperZExpoAreaData();
    eq(fg.EXPO_ZGetAreaName(areas), 1, "areas");
    eq(areas.wrapper.length, 2, "two areas");
    eq(areas.wrapper[1].sAreaId, 22, "area id");

    // Search: all, filtered, keyword, nothing.
    ZEXPOSEARCHINFO q = new ZEXPOSEARCHINFO();
    wrapperEXPORESULT found = new wrapperEXPORESULT();
    eq(fg.EXPO_ZSearchExpoPOI(q, found), 1, "search all");
    eq(found.wrapper.length, 7, "seven POIs");
    EXPORESULT a = found.wrapper[0];
    bytesEq(a.wzName, gbk("中国国家馆"), "first name");
    eq(a.cClass, 1, "class of A");
    eq(a.cArea, 1, "area of A");
    eq(a.cTelLen, 8, "telephone length");
    eq(found.wrapper[3].cArea, 2, "area of D");
    check(a.lHeadOff > 0, "head offset");

    q.wzKeyWord = gbk("中国馆");
    eq(fg.EXPO_ZSearchExpoPOI(q, found), 1, "keyword search");
    eq(found.wrapper.length, 2, "two matches");
    bytesEq(found.wrapper[0].wzName, gbk("中国馆"), "exact match first");
    eq(found.wrapper[0].lMatch, 0, "exact match score");
    eq(found.wrapper[1].lMatch, 813, "second score");

    q.wzKeyWord = gbk("没有");
    eq(fg.EXPO_ZSearchExpoPOI(q, found), 1, "search finding nothing");
    check(found.wrapper != null && found.wrapper.length == 0, "empty result array");

    q.wzKeyWord = null;
    q.cClass = 300;
    wrapperEXPORESULT kept = new wrapperEXPORESULT();
    eq(fg.EXPO_ZSearchExpoPOI(q, kept), 0, "class beyond a byte is refused");
    check(kept.wrapper == null, "holder untouched on refusal");
    q.cClass = 0;

    // Details and pictures of A, and the pictures of the introduction.
    wrapperEXPODETAIL detail = new wrapperEXPODETAIL();
    eq(fg.EXPO_ZSearchExpoPOI(new ZEXPOSEARCHINFO(), found), 1, "search again");
    a = found.wrapper[0];
    eq(fg.EXPO_ZGetPOIDetail(a, detail), 1, "detail");
    EXPODETAIL d = detail.wrapper[0];
    bytesEq(d.wzAddr, gbk("一号路"), "address");
    bytesEq(d.wzTel, gbk("010-1234"), "telephone");
    bytesEq(d.wzInfo, gbk("国家馆介绍"), "information");
    eq(d.lImageNum, 2, "picture count");
    eq(d.lLon, 116400000, "detail lon");
    eq(d.lLan, 39900000, "detail lat");
    EXPODETAIL before = detail.wrapper[0];
    EXPORESULT noHead = new EXPORESULT();
    eq(fg.EXPO_ZGetPOIDetail(noHead, detail), 0, "detail without a head");
    check(detail.wrapper[0] == before, "holder untouched");

    wrapperZEXPOPICDATA pics = new wrapperZEXPOPICDATA();
    eq(fg.EXPO_ZGetPOIPicData(a, pics), 1, "POI pictures");
    eq(pics.wrapper.length, 2, "two pictures");
    eq(pics.wrapper[1].dwPicLen, 6, "picture size");
    bytesEq(pics.wrapper[1].ucDataPics, "PIC-A2".getBytes(), "picture bytes");
    eq(fg.EXPO_ZGetPOIPicData(found.wrapper[1], pics), 1, "POI without pictures");
    eq(pics.wrapper.length, 0, "no pictures");
    for (int round = 0; round < 3; round++) {
      eq(fg.EXPO_ZGetExpoInfoPicData(t, pics), 1, "intro pictures " + round);
      eq(pics.wrapper.length, 3, "three intro pictures");
      bytesEq(pics.wrapper[2].ucDataPics, "INTRO-3".getBytes(), "third intro picture");
    }
    eq(fg.EXPO_ZFreePicData(), 0, "free pictures");
    eq(fg.EXPO_ZFreePicData(), 0, "free again");

    // Routes.
    wrapperZExpoTRType types = new wrapperZExpoTRType();
    eq(fg.EXPO_ZGetTRtype(types), 1, "route types");
    eq(types.wrapper.length, 2, "two types");
    eq(types.wrapper[1].sTypeId, 2, "type id");
    bytesEq(Arrays.copyOf(types.wrapper[1].pszName, 8), gbk("亲子路线"), "type name");
    ZEXPOTRSEARCH rq = new ZEXPOTRSEARCH();
    wrapperZEXPOTRRESULT routes = new wrapperZEXPOTRRESULT();
    eq(fg.EXPO_ZSearchTR(rq, routes), 1, "all routes");
    eq(routes.wrapper.length, 3, "three routes");
    ZEXPOTRRESULT r0 = routes.wrapper[0];
    bytesEq(r0.usTRName, gbk("经典一日游"), "route name");
    eq(r0.cPOINum, 0, "no POIs on a route");
    check(r0.stExpo != null && r0.stExpo.length == 0, "stExpo as constructed");
    rq.cType = 2;
    eq(fg.EXPO_ZSearchTR(rq, routes), 1, "routes of type 2");
    eq(routes.wrapper.length, 1, "one route of type 2");
    wrapperZEXPOTRDETAIL rd = new wrapperZEXPOTRDETAIL();
    eq(fg.EXPO_ZSearchTRDetail(r0, rd), 1, "route detail");
    bytesEq(rd.wrapper[0].usEntryExit, gbk("东门进西门出"), "entrances and exits");
    bytesEq(rd.wrapper[0].usParty, gbk("不限"), "party");
    bytesEq(rd.wrapper[0].usPOI, gbk("中国馆"), "route POIs");
    eq(rd.wrapper[0].usImageNum, 1, "route pictures");
    eq(fg.EXPO_ZGetTRPicData(r0, pics), 1, "route picture data");
    eq(pics.wrapper.length, 1, "one route picture");
    bytesEq(pics.wrapper[0].ucDataPics, "ROUTE-1".getBytes(), "route picture bytes");

    // English.
    eq(fg.EXPO_ZChanageLan(1), 1, "English");
    eq(fg.EXPO_ZGetClassName(classes), 1, "English classes");
    eq(classes.wrapper.length, 2, "class without an English name left out");
    q = new ZEXPOSEARCHINFO();
    q.wzKeyWord = "hall".getBytes();
    eq(fg.EXPO_ZSearchExpoPOI(q, found), 1, "English keyword");
    eq(found.wrapper.length, 3, "three halls");
    eq(found.wrapper[2].lMatch, 1973, "best hall last");

    // Unknown language.
    eq(fg.EXPO_ZChanageLan(2), 1, "language 2");
    wrapperZExpoTxtData introKept = new wrapperZExpoTxtData();
    eq(fg.EXPO_ZGetExpoIntro(introKept), 0, "intro in language 2");
    check(introKept.wrapper == null, "holder untouched");
    eq(fg.EXPO_ZGetTRtype(types), -1, "route types in language 2");

    eq(fg.EXPO_ZGetExpoInfoPicData(t, pics), 1, "pictures held at release");
    eq(fg.EXPO_ZFinalRelease(), 1, "release");
    eq(fg.EXPO_ZSearchExpoPOI(new ZEXPOSEARCHINFO(), found), -1, "search after release");

    finish();
  }

  static void finish() {
    if (failures > 0) {
      System.out.println(failures + " check(s) FAILED");
      System.exit(1);
    }
    System.out.println("all Fairguide natives passed");
  }

  // A short name array takes what fits; a missing one is an exception that
  // leaves the holder untouched.
  static void variant(Fairguide fg, String dir, String which) {
    eq(fg.EXPO_ZInitialize(dir), 1, "init");
    eq(fg.EXPO_ZChanageLan(0), 1, "Chinese");
    if (which.equals("shortname")) {
      wrapperZExpoClassData classes = new wrapperZExpoClassData();
      eq(fg.EXPO_ZGetClassName(classes), 1, "classes into short arrays");
      eq(classes.wrapper.length, 3, "three classes");
      bytesEq(classes.wrapper[0].pszName, Arrays.copyOf(gbk("展馆"), 3), "name cut to the array");
    } else {
      wrapperZExpoClassData untouched = new wrapperZExpoClassData();
      boolean thrown = false;
      try {
        fg.EXPO_ZGetClassName(untouched);
      } catch (NullPointerException e) {
        thrown = true;
      }
      check(thrown, "null name array raises NullPointerException");
      check(untouched.wrapper == null, "holder untouched after the exception");
    }
    eq(fg.EXPO_ZFinalRelease(), 1, "release");
  }
}
