# Every statement form.
BEGIN {
	for (i = 0; i < 3; i++) {
		if (i == 0)
			print "zero"
		else if (i == 1) {
			print "one"
		} else
			print "other"
	}
	for (;;) { n++; if (n > 3) break }
	for (j = 0; j < 2;) j++
	for (; j < 4; j++) continue
	print n, j
	while (k < 3) k++
	do { k-- } while (k > 0)
	do k++; while (k < 2)
	print k
	split("c b a", arr)
	PROCINFO["sorted_in"] = "@ind_num_asc"
	for (idx in arr) print idx, arr[idx]
	delete arr[1]; print length(arr)
	sq[1, 2] = 1; sq[3, 4] = 2; delete sq[1, 2]; print length(sq)
	deep[1][2] = 1; deep[1][3] = 2; delete deep[1][2]; print length(deep[1])
	delete arr; print length(arr)
	for (v = 1; v <= 4; v++)
		switch (v) {
		case 1:
			print "case one"
			break
		case "2":
			print "case two"
		case /3/:
			print "case three (or fell through)"
			break
		default:
			print "default", v
		}
	switch (x) {
	default:
		print "only default"
	}
	print fact(5), fib(10), locals(1)
	if (!(1 in arr)) print "gone"
	{ print "block" }
	;
	exit 3
}

function fact(n)
{
	if (n <= 1)
		return 1
	return n * fact(n - 1)
}

function fib(n,   a, b, t, i)
{
	a = 0; b = 1
	for (i = 0; i < n; i++) { t = a + b; a = b; b = t }
	return a
}

function locals(p,   arr2, k)
{
	arr2["x"] = p
	for (k in arr2) delete arr2[k]
	return
}

END { print "end not reached before exit runs END", NR }
