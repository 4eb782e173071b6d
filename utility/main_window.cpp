// The main window: its class, creation and the messages it handles.
#include "utility/main_window.h"

#include "utility/dialogs.h"
#include "utility/messages.h"
#include "utility/resource.h"
#include "utility/transfer_timer.h"

HWND mainWindow;
// Both registerMainClass and createMainWindow use this name, so it must be filled before either
// runs.
char className[CLASS_NAME_SIZE];

// The bar, in client coordinates.
#define BAR_LEFT 10
#define BAR_TOP 15
#define BAR_RIGHT 215
#define BAR_BOTTOM 35
#define BAR_WIDTH (BAR_RIGHT - BAR_LEFT)

bool registerMainClass(HINSTANCE module)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWindowProcedure;
    wc.hInstance = module;
    wc.hIcon = LoadIconA(module, MAKEINTRESOURCEA(IDI_MAIN));
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    // System colour indices are passed as a brush with 1 added.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAIN_MENU);
    wc.lpszClassName = className;
    wc.hIconSm = NULL;
    return RegisterClassExA(&wc) != 0;
}

HWND createMainWindow(HINSTANCE module)
{
    // WS_SYSMENU alone gives no sizing border, so the window keeps its fixed size; without
    // WS_VISIBLE the caller must show it.
    return CreateWindowExA(0, className, titleText, WS_SYSMENU, CW_USEDEFAULT, 0, MAIN_WINDOW_WIDTH,
                           MAIN_WINDOW_HEIGHT, NULL, NULL, module, NULL);
}

static void paintProgressBar(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!transfer.active) {
        SelectObject(dc, GetStockObject(WHITE_PEN));
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        // An inactive transfer paints the bar area white, erasing any earlier fill and outline.
        Rectangle(dc, BAR_LEFT, BAR_TOP, BAR_RIGHT, BAR_BOTTOM);
    } else {
        // Multiplying before dividing keeps precision: 3 of 10 steps fills 3 * 205 / 10 = 61
        // pixels; no steps gives an empty bar.
        int filled = transfer.stepCount > 0 ? transfer.progress * BAR_WIDTH / transfer.stepCount : 0;
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        SelectObject(dc, GetStockObject(NULL_PEN));
        Rectangle(dc, BAR_LEFT, BAR_TOP, BAR_LEFT + filled, BAR_BOTTOM);
        // The outline is drawn after the fill with a null brush, so the border stays visible over
        // the black part.
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        SelectObject(dc, GetStockObject(BLACK_PEN));
        Rectangle(dc, BAR_LEFT, BAR_TOP, BAR_RIGHT, BAR_BOTTOM);
    }
    EndPaint(window, &ps);
}

static LRESULT onCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDM_TRANSFER:
        startTransfer(window);
        return 0;
    case IDM_EXIT:
        DestroyWindow(window);
        return 0;
    case IDM_ABOUT:
        showAboutBox(window);
        return 0;
    case IDM_VERSION:
        showDeviceList(window);
        return 0;
    default:
        // Commands not listed here go to the default procedure.
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK mainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        // Timers are stopped while the window handle is still valid, before the quit message ends
        // the loop.
        stopTimers(window);
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        paintProgressBar(window);
        return 0;
    case WM_COMMAND:
        return onCommand(window, message, wParam, lParam);
    case WM_TIMER:
        // wParam carries the timer ID, which decides the handler.
        routeTransferTimer(window, wParam);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
