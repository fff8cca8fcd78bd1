# Forms whose printed text needs parentheses the plain precedence rules
# would not give, and a bare exit that keeps the earlier status.
BEGIN {
	x = 2; s = "3"; arr[1]; arr[2]
	print -s, -(-s), - -s, -"3" + 1, !x, !!x, "a" !x, "a" (!x)
	$0 = "5 6 7"; i = 1
	print $i++, i, $(i++), i, $i, ++$i, $0
	print "r" (/5/), "r" (/x/) "r", (/5/) + 1, x (/6/)
	print (k = 1) in arr, (k = 3) in arr, k, ((j = 2) ? "t" : "f"), j
	print -x ^ 2, -x ^ -2, 2 ^ -x, (x ^ 2) ^ 2, x ^ 2 ^ 2, (-x) ^ 3
	print (1e400 > 1e300 ? "inf" : "finite")
	print (-1e400 < 0), 0.30000000000000004, 1/3, 123456789012, 2^53 + 1
	print x - -1, x - - 1, x + +1, x (+1), x (-1)
	print (1, 2) in arr, ((1, 2) in arr) x
	print f((1, 2) in arr, 1 in arr), (s ~ /3/) (s ~ /4/), s ~ s s
	for (v = -1; v <= 1; v++)
		switch (v) {
		case -1: print "minus"; break
		case +1: print "plus"; break
		case 0: print "zero"
		}
	switch ("a\"b") { case "a\"b": print "quote" }
	y = "q"; y = y (x < 3); y = y -x; y = y (/q/); print y
	exit 4
}

function f(a, b)
{
	return a b
}

END { exit }
