// The Help menu's two modal dialogs.
#include "utility/dialogs.h"

#include "utility/messages.h"
#include "utility/resource.h"
#include "utility/meter_versions.h"

#include <stdio.h>

// Modal: returns only after closesDialog ends the dialog on OK or Cancel.
void showAboutBox(HWND owner)
{
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ABOUT), owner, aboutProcedure, 0);
}

void showDeviceList(HWND owner)
{
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DEVICE_LIST), owner, deviceListProcedure, 0);
}

// Only OK and Cancel close; the control ID becomes the dialog's return value, and true tells the
// procedure the command was handled.
static bool closesDialog(HWND dialog, WPARAM wParam)
{
    WORD id = LOWORD(wParam);
    if (id != IDOK && id != IDCANCEL)
        return false;
    EndDialog(dialog, id);
    return true;
}

// The bitmap is loaded on each paint and deleted afterwards; BeginPaint and EndPaint run even when
// loading fails, so the update region is still validated.
static void paintAboutBitmap(HWND dialog)
{
    HBITMAP bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_ABOUT));
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);
    if (bitmap != NULL) {
        BITMAP info;
        GetObjectA(bitmap, sizeof info, &info);
        RECT client;
        GetClientRect(dialog, &client);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // Centred horizontally: with a 300-pixel client width and a 200-pixel bitmap, x is (300 -
        // 200) / 2 = 50.
        BitBlt(dc, (client.right - info.bmWidth) / 2, ABOUT_BITMAP_TOP, info.bmWidth, info.bmHeight, memory, 0, 0,
               SRCCOPY);
        // The previous object is selected back before DeleteDC and DeleteObject, so the bitmap is
        // no longer selected when deleted.
        SelectObject(memory, previous);
        DeleteDC(memory);
        DeleteObject(bitmap);
    }
    EndPaint(dialog, &ps);
}

INT_PTR CALLBACK aboutProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        char text[MESSAGE_BUFFER_SIZE];
        loadMessage(MSG_ABOUT_TITLE, text, sizeof text);
        SetWindowTextA(dialog, text);
        char version[64];
        snprintf(version, sizeof version, "Quorvel KPLX Meter V%d.%02d", VERSION_MAJOR, VERSION_MINOR);
        SetDlgItemTextA(dialog, IDC_ABOUT_VERSION, version);
        return 0;
    }
    case WM_PAINT:
        paintAboutBitmap(dialog);
        return 0;
    case WM_COMMAND:
        return closesDialog(dialog, wParam) ? 1 : 0;
    default:
        return 0;
    }
}

INT_PTR CALLBACK deviceListProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        char text[MESSAGE_BUFFER_SIZE];
        loadMessage(MSG_USB_DEVICES, text, sizeof text);
        SetWindowTextA(dialog, text);
        HWND list = GetDlgItem(dialog, IDC_DEVICE_LIST);
        SendMessageA(list, LB_RESETCONTENT, 0, 0);
        // Each device is opened and queried here, so the dialog appears only after every query has
        // finished; the count shown is the meters that answered.
        int count = queryMeters(list);
        char number[16];
        snprintf(number, sizeof number, "%d", count);
        SetDlgItemTextA(dialog, IDC_DEVICE_COUNT, number);
        return 0;
    }
    case WM_COMMAND:
        return closesDialog(dialog, wParam) ? 1 : 0;
    default:
        return 0;
    }
}
