/* Stands in for a compiler that has no <stdint.h> (Visual C++ 6 to 2008):
 * on this include path, including it is an error. */
#error "this compiler has no <stdint.h>"
