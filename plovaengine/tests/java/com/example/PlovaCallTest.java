package com.example;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

/**
 * Drives libplovaengine from Java: the result-code table of the natives and
 * loop-back calls between two engines whose callbacks feed each other.
 * Arguments: codec (1 when the library has its codec), clip directory.
 */
public final class PlovaCallTest {
    private static int failures = 0;
    private static final PlovaEngine E = new PlovaEngine();

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    private static void expect(int got, int want, String what) {
        check(got == want, what + ": got " + got + ", want " + want);
    }

    /** Collects packets; optionally throws on the n-th one. */
    static final class Queue implements PlovaDataListener {
        final ArrayDeque<byte[]> packets = new ArrayDeque<>();
        int throwAt = -1;
        int offered = 0;

        @Override
        public void DataNotify(byte[] data, int length) {
            offered++;
            if (offered == throwAt) {
                throw new IllegalStateException("callback refuses");
            }
            check(data.length == length, "DataNotify length matches its array");
            packets.add(data);
        }
    }

    static PlovaEngineInfo settings(int width, int height, int inFmt, int outFmt) {
        PlovaEngineInfo i = new PlovaEngineInfo();
        i.nWidth = (short) width;
        i.nHeight = (short) height;
        i.nInFmt = (short) inFmt;
        i.nInFPS = 15;
        i.nOutFmt = (short) outFmt;
        i.nCPUType = 1;
        i.nCPUSpeed = 1000;
        i.nNetType = 3;
        i.nNetKbps = 384;
        i.nMTUSize = 1000;
        return i;
    }

    static VideoFormat format(int w, int h) {
        VideoFormat f = new VideoFormat();
        f.iWidth = w;
        f.iHeight = h;
        f.iFormat = 1;
        return f;
    }

    static byte[] invite(int h) {
        byte[] rec = new byte[24];
        int[] len = new int[1];
        expect(E.DoGetInviteInfo(h, rec, len), 1, "DoGetInviteInfo");
        expect(len[0], 24, "invitation length");
        return rec;
    }

    static void resultCodes(boolean codec) {
        byte[] rec = new byte[24];
        int[] len = {99};
        expect(E.DoInit(0, settings(160, 120, 1, 4)), 0, "handle 0");
        expect(E.DoGetInviteInfo(0, rec, len), 0, "handle 0 invite");
        expect(E.DoInit(0x7ABCDEF, settings(160, 120, 1, 4)), 0, "unknown handle");

        int h = E.DoNew();
        check(h != 0, "DoNew gives a handle");
        PlovaEngineInfo bad = settings(160, 120, 2, 4);
        expect(E.DoInit(h, bad), -2, "nInFmt 2");
        expect(E.DoGetInviteInfo(h, rec, len), 0, "invite after failed init");
        expect(len[0], 0, "length after refused invite");
        expect(E.DoInit(h, null), -11, "null engine info");
        PlovaEngineInfo tiny = settings(160, 120, 1, 4);
        tiny.nMTUSize = 20;
        expect(E.DoInit(h, tiny), -2, "MTU below a control packet");

        expect(E.DoInit(h, settings(640, 480, 1, 4)), 1, "DoInit");
        expect(E.DoInit(h, settings(640, 480, 1, 4)), 0, "second DoInit");
        expect(E.DoGetInviteInfo(h, new byte[10], len), -13, "short invitation array");
        expect(E.DoGetInviteInfo(h, rec, new int[0]), -13, "empty length array");
        PlovaEngineInfo info = settings(640, 480, 1, 4);
        byte[] peer = invite(h);
        check(peer[0] == 101 && peer[4] == 1 && peer[6] == 31 && peer[20] == 4 && peer[22] == 3,
              "local capability record bytes");
        expect(E.DoCallMethodVES(h, 0, null, 0), 0, "CallMethodVES before exchange");
        peer[6] = 3;  // the peer takes up to 160 x 120
        expect(E.DoExchangeCabInfo(h, peer, 20, info), -13, "peer length 20");
        expect(E.DoExchangeCabInfo(h, new byte[10], 24, info), -13, "peer array shorter than its length");
        expect(E.DoExchangeCabInfo(h, null, 24, info), -11, "null peer record");
        expect(E.DoExchangeCabInfo(h, peer, 24, info), 1, "DoExchangeCabInfo");
        check(info.nWidth == 160 && info.nHeight == 120, "negotiated size written back");
        check(info.nMTUSize == 1000 && info.nNetKbps == 384, "other settings written back");

        expect(E.DoInitVES(h), codec ? 1 : -1, "DoInitVES");
        expect(E.DoInitVES(h), 0, "second DoInitVES");
        expect(E.DoInitVRD(h), codec ? 1 : -1, "DoInitVRD");
        Queue q = new Queue();
        byte[] frame = new byte[160 * 128 * 3 / 2];
        expect(E.DoVEnc2Send(h, frame, frame.length, format(176, 144), q), -14, "176x144 frame");
        expect(E.DoVEnc2Send(h, frame, frame.length + 1, format(160, 120), q), -13, "length beyond the array");
        expect(E.DoVEnc2Send(h, frame, 100, format(160, 120), q), codec ? -14 : 0, "frame shorter than a picture");
        expect(E.DoVEnc2Send(h, frame, frame.length, format(160, 120), null), -11, "null callback");
        expect(E.DoVEnc2Send(h, null, 0, format(160, 120), q), 0, "null frame");
        if (codec) {
            expect(E.DoVEnc2Send(h, frame, frame.length, format(160, 128), q), 1, "160x128 frame accepted");
            check(q.packets.size() >= 2, "a control request and media packets went out");
            byte[] picture = new byte[160 * 120 * 4];
            int[] plen = new int[1];
            expect(E.DoVRecv2Dec(h, q.packets.peek(), 28, new byte[100], plen, q), -13, "short picture array");
            expect(E.DoVRecv2Dec(h, q.packets.peek(), 29, picture, plen, q), -13, "packet length beyond array");
            expect(E.DoVRecv2Dec(h, new byte[]{3, 0, 0, 0}, 4, picture, plen, q), -1, "packet of type 3");

            // A callback that throws: the exception reaches the caller, no further packet is offered.
            Queue thrower = new Queue();
            thrower.throwAt = 1;
            boolean thrown = false;
            try {
                for (int i = 0; i < 8 && thrower.offered == 0; i++) {
                    E.DoVEnc2Send(h, frame, frame.length, format(160, 120), thrower);
                }
            } catch (IllegalStateException e) {
                thrown = true;
            }
            check(thrown && thrower.offered == 1, "callback exception stops the call (" + thrower.offered + ")");
        }
        expect(E.DoCallMethodVES(h, 1, new byte[]{6, 0, 0, 0}, 4), 1, "SetInterVal");
        expect(E.DoCallMethodVES(h, 2, new byte[]{1, 0}, 2), -13, "SetBitRate without 4 bytes");
        expect(E.DoCallMethodVRD(h, 0, new byte[4], 4), 1, "CallMethodVRD");

        expect(E.DoGetInviteInfo(h, rec, len), 1, "invite in state 3");
        expect(E.DoVEnc2Send(h, frame, frame.length, format(160, 120), q), 0, "send back in state 2");
        E.DoUnInitVES(h);
        E.DoUnInitVRD(h);
        E.DoUnInit(h);
        expect(E.DoInitVES(h), 0, "InitVES after UnInit");
        E.DoDestory(h);
        expect(E.DoInit(h, settings(160, 120, 1, 4)), 0, "destroyed handle");

        // Destroying an engine that still runs releases everything it holds.
        int g = E.DoNew();
        expect(E.DoInit(g, settings(160, 120, 1, 4)), 1, "DoInit g");
        byte[] pg = invite(g);
        expect(E.DoExchangeCabInfo(g, pg, 24, settings(160, 120, 1, 4)), 1, "exchange g");
        E.DoInitVES(g);
        E.DoInitVRD(g);
        E.DoDestory(g);
    }

    /** One direction's end: the engine, its queue of packets to the peer and what it received. */
    static final class End {
        int handle;
        Queue out = new Queue();
        int pictures = 0;
        double worstPsnr = 99;
        List<Integer> sent = new ArrayList<>();
        int mostPacketsPerCall = 0;
    }

    static double psnr(byte[] ref, int refBpp, byte[] pic, int outFmt, int pixels) {
        double se = 0;
        for (int i = 0; i < pixels; i++) {
            int b, g, r;
            if (outFmt == 4) {
                b = pic[i * 4] & 255;
                g = pic[i * 4 + 1] & 255;
                r = pic[i * 4 + 2] & 255;
            } else {
                int v = (pic[i * 2] & 255) | ((pic[i * 2 + 1] & 255) << 8);
                r = ((v >> 11) & 31) << 3;
                g = ((v >> 5) & 63) << 2;
                b = (v & 31) << 3;
            }
            int rb = ref[i * refBpp] & 255, rg = ref[i * refBpp + 1] & 255, rr = ref[i * refBpp + 2] & 255;
            if (outFmt == 3) {
                rr &= 0xF8;
                rg &= 0xFC;
                rb &= 0xF8;
            }
            se += (b - rb) * (b - rb) + (g - rg) * (g - rg) + (r - rr) * (r - rr);
        }
        double mse = se / (pixels * 3.0);
        return mse == 0 ? 99 : 10 * Math.log10(255.0 * 255.0 / mse);
    }

    static int clamp(int v) {
        return v < 0 ? 0 : (v > 255 ? 255 : v);
    }

    /** What a perfect codec would give back: the engine's own colour conversions, B,G,R per pixel. */
    static byte[] reference(byte[] frame, int inFmt, int w, int h) {
        byte[] y = new byte[w * h], cb = new byte[w * h / 4], cr = new byte[w * h / 4];
        if (inFmt == 1) {
            System.arraycopy(frame, 0, y, 0, w * h);
            System.arraycopy(frame, w * h, cb, 0, w * h / 4);
            System.arraycopy(frame, w * h * 5 / 4, cr, 0, w * h / 4);
        } else {
            for (int row = 0; row < h; row++) {
                for (int x = 0; x < w; x++) {
                    int p = (row * w + x) * inFmt;
                    int b = frame[p] & 255, g = frame[p + 1] & 255, r = frame[p + 2] & 255;
                    y[row * w + x] = (byte) (((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                    if (row % 2 == 0 && x % 2 == 0) {
                        int c = row / 2 * (w / 2) + x / 2;
                        cb[c] = (byte) (((112 * b - 38 * r - 74 * g + 128) >> 8) + 128);
                        cr[c] = (byte) (((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
                    }
                }
            }
        }
        byte[] out = new byte[w * h * 3];
        for (int row = 0; row < h; row++) {
            for (int x = 0; x < w; x++) {
                int c = row / 2 * (w / 2) + x / 2;
                int yy = y[row * w + x] & 255, u = (cb[c] & 255) - 128, v = (cr[c] & 255) - 128;
                int p = (row * w + x) * 3;
                out[p] = (byte) clamp(yy + ((116130 * u + 32768) >> 16));
                out[p + 1] = (byte) clamp(yy + ((-22554 * u + 32768 - 46802 * v) >> 16));
                out[p + 2] = (byte) clamp(yy + ((91881 * v + 32768) >> 16));
            }
        }
        return out;
    }

    /**
     * A call between two engines in one JVM: each sends the clip, each
     * callback feeds the other's receive call; every n-th media packet from
     * a to b is dropped when dropEvery > 0. Returns {a, b}.
     */
    /** nFlag bit by which an application offers VP8 for its calls. */
    static final short OFFER_VP8 = 0x100;

    static End[] call(byte[][] clip, int w, int h, int inFmt, int outFmt, int dropEvery, int mtu) {
        return call(clip, w, h, inFmt, outFmt, dropEvery, mtu, false);
    }

    static End[] call(byte[][] clip, int w, int h, int inFmt, int outFmt, int dropEvery, int mtu, boolean vp8) {
        End a = new End(), b = new End();
        End[] ends = {a, b};
        for (End e : ends) {
            e.handle = E.DoNew();
            PlovaEngineInfo s = settings(w, h, inFmt, outFmt);
            s.nMTUSize = (short) mtu;
            if (vp8) {
                s.nFlag = OFFER_VP8;
            }
            expect(E.DoInit(e.handle, s), 1, "call DoInit");
        }
        byte[] ra = invite(a.handle), rb = invite(b.handle);
        expect(ra[4], vp8 ? 2 : 1, "codec named in the invitation");
        PlovaEngineInfo ia = settings(w, h, inFmt, outFmt), ib = settings(w, h, inFmt, outFmt);
        expect(E.DoExchangeCabInfo(a.handle, rb, 24, ia), 1, "exchange a");
        expect(E.DoExchangeCabInfo(b.handle, ra, 24, ib), 1, "exchange b");
        check(ia.nWidth == w && ia.nHeight == h, "negotiated " + ia.nWidth + "x" + ia.nHeight);
        for (End e : ends) {
            expect(E.DoInitVES(e.handle), 1, "call DoInitVES");
            expect(E.DoInitVRD(e.handle), 1, "call DoInitVRD");
        }
        byte[][] refs = new byte[clip.length][];
        for (int i = 0; i < clip.length; i++) {
            refs[i] = reference(clip[i], inFmt, w, h);
        }
        byte[] picture = new byte[w * h * 4];
        int[] plen = new int[1];
        int mediaAtoB = 0;
        for (int f = 0; f < clip.length; f++) {
            for (End e : ends) {
                int before = e.out.packets.size();
                int r = E.DoVEnc2Send(e.handle, clip[(f + (e == b ? 3 : 0)) % clip.length], clip[0].length,
                                      format(w, h), e.out);
                e.mostPacketsPerCall = Math.max(e.mostPacketsPerCall, e.out.packets.size() - before);
                check(r == 0 || r == 1, "DoVEnc2Send result " + r);
                if (r == 1) {
                    e.sent.add((f + (e == b ? 3 : 0)) % clip.length);
                }
            }
            // Deliver everything queued, both ways, until both queues are empty.
            while (!a.out.packets.isEmpty() || !b.out.packets.isEmpty()) {
                for (End from : ends) {
                    End to = from == a ? b : a;
                    byte[] p = from.out.packets.poll();
                    if (p == null) {
                        continue;
                    }
                    boolean media = (p[0] & 3) != 2;
                    if (from == a && media && dropEvery > 0 && ++mediaAtoB % dropEvery == 0) {
                        continue;
                    }
                    int r = E.DoVRecv2Dec(to.handle, p, p.length, picture, plen, to.out);
                    check(r == 1 || r == -1, "DoVRecv2Dec result " + r);
                    if (r == 1 && media) {
                        expect(plen[0], w * h * 4, "picture length");
                        to.pictures++;
                        // The best match among the frames the peer sent: a picture
                        // decoded against a wrong reference matches none.
                        double best = 0;
                        for (int s : from.sent) {
                            best = Math.max(best, psnr(refs[s], 3, picture, outFmt, w * h));
                        }
                        to.worstPsnr = Math.min(to.worstPsnr, best);
                    }
                }
            }
        }
        for (End e : ends) {
            E.DoUnInitVES(e.handle);
            E.DoUnInitVRD(e.handle);
            E.DoUnInit(e.handle);
            E.DoDestory(e.handle);
        }
        return ends;
    }

    static byte[][] readClip(String path, int frameBytes) throws IOException {
        byte[] all = Files.readAllBytes(Paths.get(path));
        int n = all.length / frameBytes;
        byte[][] frames = new byte[n][frameBytes];
        for (int i = 0; i < n; i++) {
            System.arraycopy(all, i * frameBytes, frames[i], 0, frameBytes);
        }
        return frames;
    }

    public static void main(String[] args) throws IOException {
        boolean codec = args.length > 0 && args[0].equals("1");
        resultCodes(codec);
        if (codec) {
            final double floor = 28.0;
            byte[][] qvga = readClip(args[1] + "/clip_320x240.bgr", 320 * 240 * 3);
            End[] c1 = call(qvga, 320, 240, 3, 4, 0, 1000);
            for (End e : c1) {
                System.out.printf("320x240 RGB24 -> RGB32: %d sent, %d pictures, worst PSNR %.2f dB%n",
                                  e.sent.size(), e.pictures, e.worstPsnr);
                check(e.pictures >= e.sent.size() - 1 && e.pictures > 10, "lossless call decodes every frame");
                check(e.worstPsnr > floor, "lossless call PSNR above " + floor);
            }
            byte[][] qqvga = readClip(args[1] + "/clip_160x120.yuv", 160 * 120 * 3 / 2);
            End[] c2 = call(qqvga, 160, 120, 1, 3, 23, 1000);
            System.out.printf("160x120 I420 -> RGB565 with loss: a sent %d, b decoded %d, worst PSNR %.2f dB%n",
                              c2[0].sent.size(), c2[1].pictures, c2[1].worstPsnr);
            check(c2[1].pictures > 0 && c2[1].pictures < c2[0].sent.size(), "loss costs pictures, not all");
            check(c2[1].worstPsnr > floor, "no picture decoded against a lost frame (PSNR above floor)");
            check(c2[0].pictures >= c2[1].sent.size() - 1, "the loss-free direction decodes every frame");
            // A small MTU: key frames go out as dozens of packets in one call, more than
            // the JVM's local-reference capacity unless each packet frees its own.
            End[] c3 = call(qqvga, 160, 120, 1, 4, 0, 60);
            System.out.printf("160x120 at MTU 60: up to %d packets a call, %d of %d frames decoded%n",
                              c3[0].mostPacketsPerCall, c3[1].pictures, c3[0].sent.size());
            check(c3[0].mostPacketsPerCall > 32, "some call hands out more than 32 packets");
            check(c3[1].pictures >= c3[0].sent.size() - 1, "small-MTU call decodes every frame");
            check(c3[1].worstPsnr > floor, "small-MTU call PSNR above " + floor);
        } else {
            System.out.println("SKIPPED JV10 loop-back calls: library built without the JV10 codec");
        }
        // The same calls over VP8, which the library always carries.
        final double vp8Floor = 28.0;
        byte[][] qvga = readClip(args[1] + "/clip_320x240.bgr", 320 * 240 * 3);
        End[] v1 = call(qvga, 320, 240, 3, 4, 0, 1000, true);
        for (End e : v1) {
            System.out.printf("VP8 320x240 RGB24 -> RGB32: %d sent, %d pictures, worst PSNR %.2f dB%n",
                              e.sent.size(), e.pictures, e.worstPsnr);
            check(e.pictures >= e.sent.size() - 1 && e.pictures > 10, "VP8 lossless call decodes every frame");
            check(e.worstPsnr > vp8Floor, "VP8 lossless call PSNR above " + vp8Floor);
        }
        byte[][] qqvga = readClip(args[1] + "/clip_160x120.yuv", 160 * 120 * 3 / 2);
        End[] v2 = call(qqvga, 160, 120, 1, 3, 23, 1000, true);
        System.out.printf("VP8 160x120 I420 -> RGB565 with loss: a sent %d, b decoded %d, worst PSNR %.2f dB%n",
                          v2[0].sent.size(), v2[1].pictures, v2[1].worstPsnr);
        check(v2[1].pictures > 0 && v2[1].pictures < v2[0].sent.size(), "VP8 loss costs pictures, not all");
        check(v2[1].worstPsnr > vp8Floor, "VP8: no picture decoded against a lost frame");
        System.out.println(failures == 0 ? "PASS" : ("FAILURES: " + failures));
        System.exit(failures == 0 ? 0 : 1);
    }
}
