/* thread_calls_dll.c - a DLL built the ordinary mingw way, which keeps its
 * thread notifications and the runtime's TLS callbacks: the control that
 * shows the thread-call probe sees such calls. */
__declspec(dllexport) int kt_control_dll(void) { return 1; }
