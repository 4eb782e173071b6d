// Binding the D2XX entry points by ordinal through a lookup the caller gives.
#include "core/d2xx/driver_binding.h"

#include <string.h>

// Stores whatever the lookup returns, null included, so a missing export leaves its slot null. The
// result says whether the export was found. The cast from DriverProc to the slot's own pointer
// type is what lets one template serve every signature.
template <typename Function>
static bool bind(DriverLookup lookup, void *context, int ordinal, const char *name, Function &slot)
{
    DriverProc address = lookup(context, ordinal, name);
    slot = reinterpret_cast<Function>(address);
    return address != NULL;
}

// `&=` does not short-circuit, so every ordinal is tried even after a miss, and the final check
// alone decides. For example, a library lacking ordinal 61 still gets the other twelve bound; then
// all thirteen are zeroed and false is returned.
bool bindDriverFunctions(DriverLookup lookup, void *context, DriverFunctions &f)
{
    bool ok = true;
    ok &= bind(lookup, context, FT_ORDINAL_OPEN, NULL, f.open);
    ok &= bind(lookup, context, FT_ORDINAL_CLOSE, NULL, f.close);
    ok &= bind(lookup, context, FT_ORDINAL_READ, NULL, f.read);
    ok &= bind(lookup, context, FT_ORDINAL_WRITE, NULL, f.write);
    ok &= bind(lookup, context, FT_ORDINAL_SET_BAUD_RATE, NULL, f.setBaudRate);
    ok &= bind(lookup, context, FT_ORDINAL_SET_DATA_CHARACTERISTICS, NULL, f.setDataCharacteristics);
    ok &= bind(lookup, context, FT_ORDINAL_SET_FLOW_CONTROL, NULL, f.setFlowControl);
    ok &= bind(lookup, context, FT_ORDINAL_CLR_DTR, NULL, f.clrDtr);
    ok &= bind(lookup, context, FT_ORDINAL_PURGE, NULL, f.purge);
    ok &= bind(lookup, context, FT_ORDINAL_SET_TIMEOUTS, NULL, f.setTimeouts);
    ok &= bind(lookup, context, FT_ORDINAL_LIST_DEVICES, NULL, f.listDevices);
    ok &= bind(lookup, context, FT_ORDINAL_EE_READ, NULL, f.eeRead);
    ok &= bind(lookup, context, FT_ORDINAL_GET_DEVICE_INFO, NULL, f.getDeviceInfo);
    if (!ok)
        memset(&f, 0, sizeof f);   // no entry is ever called unbound
    return ok;
}

// Ordinal 0 with a name asks for the export by name. Each slot stays null on its own where the
// library lacks that export, and no result is reported, so callers test each pointer before use.
void bindOptionalDriverFunctions(DriverLookup lookup, void *context, OptionalDriverFunctions &f)
{
    bind(lookup, context, 0, "FT_SetLatencyTimer", f.setLatencyTimer);
    bind(lookup, context, 0, "FT_GetLatencyTimer", f.getLatencyTimer);
    bind(lookup, context, 0, "FT_GetQueueStatus", f.getQueueStatus);
}
