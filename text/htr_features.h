/* Path-signature features of the text-line recognizer as a plain C call, for
 * training scripts (Python through ctypes, from libzorvi_htrfeat.so) and any
 * tool that needs exactly the image the worker feeds its network. The build
 * writes the library to <build>/lib/libzorvi_htrfeat.so.
 *
 *   int zorvi_htr_features(const char *ink, float *image,
 *                          int width, int height, int order, int delta);
 *
 * ink     NUL-terminated ink text, [[[x,y],[x,y],...],[[x,y],...],...], read
 *         exactly as the worker reads the "input" of a request.
 * image   caller-owned, at least channels * height * width floats, where
 *         channels is 1, 3 or 7 for order 0, 1 or 2. Written whole: plane c,
 *         row r, column k is image[(c * height + r) * width + k]. Ink lower
 *         than height units is drawn as if scaled up to height units, as
 *         the worker draws it (HTRsample::margin).
 * The worker uses width 2007, height 64, order 2, delta 5 (ZORVI_HTR_*).
 *
 * Returns the used width e (0 .. width): the box's width-to-height ratio
 * (margins included) times height. All ink lies in columns
 * 0 .. max(e - 1, 0), so image[..., :max(e, 1)] holds all of it (column
 * e - 1 stays zero too unless the coordinates span more than 2^53 margins).
 * Returns -1, writing nothing, when ink or image is NULL, width or height is
 * below 1, order is not 0, 1 or 2, delta is negative, the image would exceed
 * the addressable size, or the ink text is 2 GiB or longer.
 *
 * The call keeps no state and is safe to run from several threads at once.
 */
#ifndef ZORVI_TEXT_HTR_FEATURES_H
#define ZORVI_TEXT_HTR_FEATURES_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVI_HTR_WIDTH 2007
#define ZORVI_HTR_HEIGHT 64
#define ZORVI_HTR_CHANNELS 7
#define ZORVI_HTR_ORDER 2
#define ZORVI_HTR_DELTA 5

int zorvi_htr_features(const char *ink, float *image, int width, int height, int order, int delta);

#ifdef __cplusplus
}
#endif

#endif
