# Every expression form, with the precedence and quoting cases that the
# printer must keep.
BEGIN {
	a = 2; b = 3; c = 4; s = "x"; t = "-1"
	# arithmetic and grouping
	print (a + b) * c, a * b + c, a - (b - c), a - b - c, 2 ^ 3 ^ 2, (2 ^ 3) ^ 2
	print -a ^ 2, (-a) ^ 2, (-2) ^ 2, -2 ^ 2, !a ^ 2, (!a) ^ 2, 2 ^ -1
	print a % b, a / b * c, a / (b * c), a * (b / c), +a, -(-a), - -a, -(+a)
	print a - -b, a + -1, a - (-1), 1 - - 1
	# increments
	x = 5; print x++, x, ++x, x--, --x, -x++, -(--x), x
	# concatenation
	print a b c, a (-b), a -b, s (-1) s, s t, a (b < c), (a < b) c, a (b c) s
	print s (a ? "y" : "n") s, 1 " " 2, a "" -1
	# comparisons and their non-associativity
	print (a < b) < c, a < (b < c), (a == b) == 0, a == (b == 0), (a < b) == 1, (a ~ "2") == 1
	print a != b, a <= b, a >= b, (a > b), !(a > b), !a, !!a, ! !a
	# matching
	print s ~ "x", s !~ /y/, s ~ (s "|z"), (s ~ /x/) ~ 1, "a.b" ~ /a\.b/, "a/b" ~ /a\/b/
	# boolean operators
	print a && b, a || b && 0, (a || b) && 0, a && b && c, a || b || c, !(a && b), (x = 0) || 1, x
	# conditional expressions
	print a ? b : c, a ? b ? 1 : 2 : 3, (a ? 0 : 1) ? "t" : "f", (y = 0) ? "t" : "f", y
	z = a > b ? "big" : "small"; print z
	# arrays
	arr[1] = 1; arr["k", 2] = 2; arr[a + b] = 3; m[1][2] = 4
	print 1 in arr, ("k", 2) in arr, (a + b) in arr, 9 in arr, (1 in arr) == 1, m[1][2], length(arr)
	# assignments
	v = w = 3; v += 2; v -= 1; v *= 3; v /= 2; v %= 5; v ^= 2; print v, w
	u = u "a" "b"; u = u (1 < 2); u = u -1; print u
	k = (a < b); print k
	# fields
	$0 = "f1 f2 f3"; i = 1
	print $1, $(i + 1), $NF, $(NF - 1), NF, $i++, i, $-0
	$2 = "g2"; $(i + 1) = "g3"; $i++; print $0
	# numbers
	print 3.14159265, 1234567, 0.1, 1e300, 1e-5, 100, -0, 0x11, 1e6, 12345678901234567890
	# strings with escapes and bytes
	print "tab\there", "quote\"back\\slash", "nl\n", "\001\177\310", "a/b", length("\200\377")
	print _"translatable"
	# regexps with escapes
	print ("a\tb" ~ /a\tb/), ("a/b" ~ "a/b"), ("[x]" ~ /\[x\]/), ("a.b" ~ /^a[.]b$/), ("\310" ~ /\310/)
	# built-ins
	str = "hello world"
	print length(str), length, substr(str, 2, 3), index(str, "o"), toupper(str), sprintf("%05.1f", 3.14159)
	n = split(str, parts); print n, parts[1]; n = split("a:b:c", parts, ":"); print n, parts[3]
	n = split("a1b2c", parts, /[0-9]/); print n, parts[2]
	n = split("  a  b  ", parts); print n, parts[1]; FS = ","; n = split("a,b c", parts); print n; FS = " "
	n = patsplit("ab12cd3", parts); print n, parts[1]
	g = str; sub(/o/, "0", g); gsub("l", "L", g); print g, gensub(/(w)(o)/, "\\2\\1", "g", str)
	$0 = "aaa"; gsub(/a/, "b"); print $0; print match("xxabc", /ab/), RSTART, RLENGTH
	print int(3.9), sqrt(16), exp(0), log(1), sin(0), cos(0), atan2(0, 1), and(6, 3), or(1, 2), xor(3, 1), lshift(1, 3), rshift(8, 2), (compl(0) > 0)
	srand(1); r = rand(); print (r >= 0 && r < 1)
	# user and indirect calls
	f = "twice"; print twice(3), @f(4), twice(twice(1) + 1)
}

function twice(n)
{
	return n * 2
}
