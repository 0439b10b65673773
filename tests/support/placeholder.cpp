// Keeps the support library non-empty until its first module lands.
