/* Resource library: the operator's string set and the host's GUI images. */
#ifndef HOST_VZTARNRES_H
#define HOST_VZTARNRES_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* Handle of a string set, 0 = failure. */
VZHANDLE resLoadStrings(const char *name);
/* The text of an id of the set. */
const XCHAR *resGetString(VZHANDLE strings, int32_t id);
void resFreeStrings(VZHANDLE strings);
/* An image of an image set, for cgAddImageButton. */
VZHANDLE resGetImage(VZHANDLE imageSet, int32_t id);

HOST_EXTERN_C_END

#endif
